#pragma once
// TFrmPrint: the report window of a custom print job. It lists the company's templates of one print
// type, prints or previews the chosen one with the job's datasets in one of four modes (plain, one
// report per record of cds1, one per record of cds2, one per run of equal values of a field), and
// manages the templates: add from the product's stock, rename, save as, delete, design, upload to and
// download from the application server, open the folder. The files themselves are handled by
// TReportFolder (unitReportFolder.h); the window asks the user and shows the outcome.
//
// A template "name" stands for the file LocalDir/PrintType-name.rmf. Names typed in the window must
// make a safe file name; the operation fails otherwise.

#include <QDateTime>
#include <QDialog>
#include <QStringList>

#include <functional>

#include "DataSet.h"
#include "unitReportFolder.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;
class ReportEngine;
class TReportStore;
class TdmQBServer;

class TFrmPrint : public QDialog
{
    Q_OBJECT
public:
    // store: the job's template store, whose server module reaches the application server.
    explicit TFrmPrint(TReportStore &store, QWidget *parent = nullptr);

    // Set before the window is shown. The folders end without a separator.
    QString PrintType;
    QString LocalDir;    // local company folder
    QString ServerDir;   // the company folder on the server ("\" separated)
    QString TemplateDir; // the product's stock templates
    bool ExportExcel = false;
    // True once the job was ended from outside: running loops stop and nothing more is shown.
    std::function<bool()> Aborted;

    // The window's own message box: caption "系统提示", kinds 1 to 10 (10: OK and Cancel).
    int ShowMsgBox(const QString &text, int kind);

    // The company folder of the window's fields.
    TReportFolder Folder() const;
    // The path of the company template of a name, found ignoring letter case when it exists.
    QString CompanyTemplate(const QString &name) const;
    QString ServerTemplate(const QString &name) const;
    bool IsTransferring() const { return FBusy; }

    // Internal operations.
    void LoadReportList(const QString &folder, const QString &printType, const QString &extension);
    void LoadTemplateList();
    void FillServerList(QListWidget *list);
    static void SetLineMemos(ReportEngine &report, const QString &number);
    // answered (when given): whether the server answered, also that the file is missing.
    QDateTime GetRemoteFileTime(const QString &serverPath, bool *answered = nullptr);

    // Controls, named as the form names them.
    QLabel *rpnlTitle;
    QFrame *pnlPrintInfo;
    QLineEdit *edtPrintInfo;
    QPushButton *btnCopy;
    QComboBox *cbReportList;
    QLineEdit *edtReportType;
    QCheckBox *ckb_WGPX;
    QWidget *rzpMain;
    QPushButton *btnPrint, *btnPreviewReport, *rbbMore, *btnClose;
    QPushButton *btnAddReport, *btnDeleteReport, *btnDesignReport, *btnEditReportNameMain;
    QPushButton *btnUploadReport, *btnDownloadReport, *RzBitBtn2, *rbbOpenReportDir;
    QFrame *pnlCreateReport, *pnlEditReportName, *pnlUploadReport, *pnlDownloadReport;
    QListWidget *flbReportTemp;
    QLineEdit *edtNewReportName;
    QPushButton *btnAddNewReport, *btnCloseCreateReport;
    QLabel *lblEditCaption;
    QLineEdit *edtOldReportName_Edit, *edtNewReportName_Edit;
    QPushButton *btnEditReportName, *btnCloseEditReportName;
    QListWidget *lstUploadReportList;
    QLineEdit *edtUploadReportName;
    QPushButton *btnUpload, *btnCloseUpload;
    QListWidget *lstDownloadReportList;
    QLineEdit *edtDownloadReportName;
    QPushButton *btnDownload, *btnCloseDownload;
    DataSet cdsReportList;
    QFrame *pnlProgress;      // shown while the window waits for the server
    QLabel *lblProgress;      // what it waits for
    QProgressBar *pbProgress; // the blocks of a transfer, else busy

    // Handlers.
    void btnPrintClick();
    void btnPreviewReportClick();
    void cbReportListChange();
    void ckb_WGPXClick();
    void rbbMoreClick();
    void rpnlTitleDblClick();
    void btnCopyClick();
    void btnAddReportClick();
    void btnAddNewReportClick();
    void btnEditReportNameMainClick();
    void RzBitBtn2Click();
    void btnEditReportNameClick();
    void btnDeleteReportClick();
    void btnDesignReportClick();
    void btnUploadReportClick();
    void btnUploadClick();
    void btnDownloadReportClick();
    void btnDownloadClick();
    void rbbOpenReportDirClick();

    ~TFrmPrint() override;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    enum class Mode { Plain, PerMaster, PerDetail, Grouped };
    void FormShow();
    void PrintOrPreview(bool print);
    void Produce(bool print);
    bool Stopped() const { return Aborted && Aborted(); }
    void RunLoop(bool print, DataSet &driving, const QString &path);
    void RunGrouped(bool print, DataSet &driving, const QString &field, const QString &path);
    void LoadTemplate(const QString &path);
    void OpenEditPanel(bool rename);
    // The box for a new name (typed in `edit`) that the folder refused (result): the
    // name empty or taken (texts beginning with `label`), or the operation `failed`.
    void RefuseNewName(TReportFolder::Result result, QLineEdit *edit, const QString &label,
                       bool focusWhenTaken, const QString &failed);
    // Lists the templates again after one was added under `name`, and selects it.
    void ShowNewTemplate(const QString &name);
    void SelectName(const QString &name);
    QString SelectedName() const;
    // The selected template's name; with none selected, `noneText` is shown, the list gets the focus
    // and the name is empty.
    QString NameToWorkOn(const QString &noneText);
    // The file of template `name`; when it is missing that is shown and the path is empty.
    QString TemplateFileToWorkOn(const QString &name);
    bool ServerListing(); // RemoteFileList into cdsReportList
    // Runs a server operation with the window closed to every other command, showing `what` it waits for.
    template <typename F> auto Transfer(const QString &what, F &&operation);
    void ShowProgress(const QString &what);
    static bool NameIsSafe(const QString &fileName);

    TReportStore &FStore;
    bool FBusy = false;
    bool FShown = false;
    bool FPrintDisabled = false;
};

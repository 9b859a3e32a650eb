#pragma once
// TFrmPrint: the report window of a custom print job. It lists the company's templates of one print
// type, prints or previews the chosen one with the job's datasets in one of four modes (plain, one
// report per record of cds1, one per record of cds2, one per run of equal values of a field), and
// manages the templates: add from the product's stock, rename, save as, delete, design, upload to and
// download from the application server, open the folder.
//
// A template "name" stands for the file LocalDir/PrintType-name.rmf. Names typed in the window must
// make a safe file name; the operation fails otherwise.

#include <QDateTime>
#include <QDialog>
#include <QStringList>

#include <functional>

#include "DataSet.h"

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

    // The path of the company template of a name, found ignoring letter case when it exists.
    QString CompanyTemplate(const QString &name) const;
    QString ServerTemplate(const QString &name) const;
    // The path that print, preview and design use for a name, and the box's text when it is missing.
    QString TemplatePath(const QString &name) const;
    static QString MissingTemplateText(const QString &path);
    bool IsTransferring() const { return FBusy; }

    // Internal operations.
    void LoadReportList(const QString &folder, const QString &printType, const QString &extension);
    static void SearchFiles(const QString &folder, const QString &extension, QStringList &list);
    void LoadTemplateList();
    void FillServerList(QListWidget *list);
    static void SetLineMemos(ReportEngine &report, const QString &number);
    static QString ReplaceQuestion(const QString &name, const QDateTime &replaced,
                                   const QDateTime &replacing);
    static QString FormatFileTime(const QDateTime &time); // "未知" for an unknown time
    static QDateTime GetLocalFileTime(const QString &path);
    static bool SetLocalFileTime(const QString &path, const QDateTime &time);
    // answered (when given): whether the server answered, also that the file is missing.
    QDateTime GetRemoteFileTime(const QString &serverPath, bool *answered = nullptr);
    // A time in the two-second steps of a file time (local time, an odd second cut to the even one
    // before it, milliseconds dropped).
    static QDateTime TwoSecondStep(const QDateTime &time);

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
    QFrame *pnlProgress;     // shown while the window waits for the server
    QLabel *lblProgress;     // what it waits for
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
    // The company's template for the new name typed in `edit`; empty, after the box (whose text begins
    // with `label`), when the name is empty or already taken.
    QString NewTemplateTarget(QLineEdit *edit, const QString &label, bool focusWhenTaken);
    // Lists the templates again after one was added under `name`, and selects it.
    void ShowNewTemplate(const QString &name);
    void SelectName(const QString &name);
    QString SelectedName() const;
    bool ServerListing(); // RemoteFileList into cdsReportList
    // The names of the print type's templates in cdsReportList, as the server lists show them.
    QStringList ServerNames() const;
    // Runs a server operation with the window closed to every other command, showing `what` it waits for.
    template <typename F> auto Transfer(const QString &what, F &&operation);
    void ShowProgress(const QString &what);
    static bool NameIsSafe(const QString &fileName);

    TReportStore &FStore;
    bool FBusy = false;
    bool FShown = false;
    bool FPrintDisabled = false;
};

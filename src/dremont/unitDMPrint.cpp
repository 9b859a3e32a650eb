#include "unitDMPrint.h"

#include "Exception.h"
#include "ReportGui.h"

TDMPrint *DMPrint = nullptr;

TDMPrint::TDMPrint() : FGui(std::make_unique<ReportGui>())
{
    // DataSet1 .. DataSet10 stay linked to cds1 .. cds10: loading a parcel's dataset replaces the
    // contents in place, so a template bound to DataSet1 sees the new fields and rows.
    // Their errors name them as the page's datasetList does.
    for (int i = 1; i <= ReportEngine::DataSetCount; ++i) {
        RMReport.setDataSet(i, &FCds[i - 1]);
        FCds[i - 1].setName(QStringLiteral("dataset%1").arg(i));
    }
    cdsBind.setName(QStringLiteral("printTypeList"));
    RMReport.setReportDataSet(1);
    RMReport.setPreviewButtons(
        PreviewButtons(pbZoom | pbLoad | pbSave | pbPrint | pbFind | pbPageSetup | pbExit | pbSaveToXLS));
    RMReport.setUserInterface(FGui.get());
}

TDMPrint::~TDMPrint()
{
    RMReport.setUserInterface(nullptr);
}

DataSet &TDMPrint::cds(int i)
{
    if (i < 1 || i > ReportEngine::DataSetCount)
        throw Exception(QStringLiteral("没有数据集 cds%1").arg(i));
    return FCds[i - 1];
}

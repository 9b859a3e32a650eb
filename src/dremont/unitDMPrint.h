#pragma once
// TDMPrint: the report data module of a Dremont process. It holds the report component and the
// datasets that templates print from: DataSet1 .. DataSet10 read cds1 .. cds10, and cdsBind holds the
// print types of a printer-binding job. It has no logic of its own; the job runner fills the datasets
// and drives the report.

#include "DataSet.h"
#include "ReportEngine.h"

#include <memory>

class TDMPrint
{
public:
    TDMPrint();
    ~TDMPrint();
    TDMPrint(const TDMPrint &) = delete;
    TDMPrint &operator=(const TDMPrint &) = delete;

    // cds1 .. cds10 by number (1 .. 10); other numbers raise Exception.
    DataSet &cds(int i);

    ReportEngine RMReport;
    DataSet cdsBind;

private:
    DataSet FCds[ReportEngine::DataSetCount];
    std::unique_ptr<ReportUserInterface> FGui; // preview and designer windows
};

// The module of the running Dremont (nullptr before it is created and after it is gone).
extern TDMPrint *DMPrint;

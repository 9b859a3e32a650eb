-- The local database Quorlan.db, shipped with the installation. The programs create no table.
PRAGMA journal_mode = WAL;

-- One row per reported failure: the log of Quorlan and Dremont. ErrTime is local time, filled here.
CREATE TABLE ErrRecord (
    ID           INTEGER PRIMARY KEY AUTOINCREMENT,
    ProductName  TEXT NOT NULL DEFAULT '',
    TotalCompany TEXT NOT NULL DEFAULT '',
    Operator     TEXT NOT NULL DEFAULT '',
    ErrType      TEXT NOT NULL DEFAULT '',
    ErrInfo      TEXT NOT NULL DEFAULT '',
    ErrTime      TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime'))
);
CREATE INDEX ErrRecordTime ON ErrRecord (ErrTime);

-- Printer bindings: one row per product, company, print type and use range. Names compare without
-- regard to letter case, as the lookups always have.
CREATE TABLE ReportBind (
    ProductName  TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
    TotalCompany TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
    PrintType    TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
    UseRange     TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
    PrinterName  TEXT NOT NULL DEFAULT ''
);
CREATE INDEX ReportBindKey ON ReportBind (ProductName, TotalCompany, PrintType, UseRange);

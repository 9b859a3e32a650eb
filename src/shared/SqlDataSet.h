#pragma once

#include "DataSet.h"

#include <QString>

class QSqlQuery;

// Copies the result of an executed query into `result`: one field per column (typed by the column's
// type; text columns get a width of at least 255), every row (NULL stays a null value), cursor on the
// first row. Reading is only done forward, so a forward-only query serves.
// When reading the rows fails, returns false with the driver's message in *error (when given) and leaves
// `result` unchanged; a value that does not convert to its column's type raises Exception, again
// leaving `result` unchanged.
bool FillDataSetFromQuery(QSqlQuery &query, DataSet &result, QString *error = nullptr);

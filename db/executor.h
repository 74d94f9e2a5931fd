// The statement executor: reads one statement of the SQL-like language
// and performs it on a database. Tokens are query.h's, evaluation
// result.h's, rows table.h's.
#ifndef DB_EXECUTOR_H
#define DB_EXECUTOR_H

#include <stdint.h>

#include "db/db_file.h"
#include "text/text.h"

// What sql_execute answers.
enum { SQL_REFUSED = -1, SQL_DONE = 0, SQL_RESULT = 1 };

// -1 refused, 0 performed or ignored, 1 with the result text in *out.
// Takes the catalog lock itself; the caller must not hold it.
int32_t sql_execute(CDbDatabase* database, const CText& sql, CText* out);

// How CREATE TABLE ... FROM turns the path of a statement into a path to
// open: pages join relative paths to the folder of the page that runs the
// statement. Without a resolver the path is taken as written.
typedef CText (*db_path_resolver)(const char* path);
void db_set_path_resolver(db_path_resolver resolver);

#endif

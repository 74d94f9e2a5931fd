<?php
// The same query on the same rows, from a file database: connect, query,
// print the rows as JSON text, close.
$db = new SQLite3(__DIR__ . '/bench.sqlite', SQLITE3_OPEN_READONLY);
$result = $db->query('SELECT id, name, score FROM t WHERE score > 9900 ORDER BY score DESC LIMIT 20');
$rows = [];
while ($row = $result->fetchArray(SQLITE3_ASSOC)) {
    $rows[] = $row;
}
$db->close();
print(json_encode($rows));

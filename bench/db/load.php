<?php
// Builds the SQLite file database from the CSV file of the rows.
$db = new SQLite3($argv[2]);
$db->exec('CREATE TABLE t (id INTEGER, name TEXT, score INTEGER)');
$db->exec('BEGIN');
$insert = $db->prepare('INSERT INTO t (id, name, score) VALUES (?, ?, ?)');
$lines = file($argv[1], FILE_IGNORE_NEW_LINES);
array_shift($lines);
foreach ($lines as $line) {
    [$id, $name, $score] = explode(',', $line);
    $insert->bindValue(1, (int)$id, SQLITE3_INTEGER);
    $insert->bindValue(2, $name, SQLITE3_TEXT);
    $insert->bindValue(3, (int)$score, SQLITE3_INTEGER);
    $insert->execute();
    $insert->reset();
}
$db->exec('COMMIT');
$db->close();

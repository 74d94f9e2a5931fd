<?
// A guest book kept in the database "demo": the table is made on the first
// visit, a posted form adds a row, and every row is listed. Texts from the
// form go into the statement quoted, with addSlashes, so they stay values.
var key = DBConnect("demo");
var message = "";
if (key == "") {
  message = "The database demo is not in the catalog (database/_varnelDBcat).";
} else {
  var tables = eval(key.SQL("SHOW TABLES"));
  if (!tables.contains("guests")) {
    key.SQL("CREATE TABLE guests (id number, name string, note string)");
  }
  var name = _POST.name;
  var note = _POST.note;
  if (name != undefined && note != undefined && name.trim() != "") {
    var count = eval(key.SQL("SELECT count(*) FROM guests"));
    var answer = key.SQL("INSERT INTO guests (id, name, note) VALUES (" +
                         (count.count + 1) + ", '" + name.addSlashes() + "', '" +
                         note.addSlashes() + "')");
    if (answer == "OK") {
      message = "Thank you, your note was added.";
    } else {
      message = "The note could not be added (each field holds at most 255 bytes).";
    }
  }
  var list = key.SQL("SELECT id, name, note FROM guests ORDER BY id DESC");
  var rows = [];
  if (list != "") {
    rows = eval(list);
  }
}
?><!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Guest book</title>
<link rel="stylesheet" href="style.css">
<link rel="stylesheet" href="skin.css">
</head>
<body>
<h1>Guest book</h1>
<? if (message != "") { print("<p>" + htmlspecialchars(message) + "</p>\n"); } ?>
<form method="post" action="db.jss">
<p><input name="name" size="20" placeholder="Your name">
<input name="note" size="40" placeholder="A note">
<input type="submit" value="Add"></p>
</form>
<table>
<tr><th>#</th><th>Name</th><th>Note</th></tr>
<?
if (key != "") {
  for (var i = 0; i < rows.length; i++) {
    var row = rows[i];
    print("<tr><td>" + row.id + "</td><td>" + htmlspecialchars(row.name) +
          "</td><td>" + htmlspecialchars(row.note) + "</td></tr>\n");
  }
  key.DBDisConnect();
}
?>
</table>
<p><a href="index.html">Back</a></p>
</body>
</html>

<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>A form</title>
<link rel="stylesheet" href="style.css">
<link rel="stylesheet" href="skin.css">
</head>
<body>
<h1>A form that posts</h1>
<form method="post" action="form.jss">
<p><input name="note" size="40"> <input type="submit" value="Send"></p>
</form>
<?
var note = _POST.note;
if (note == undefined) {
  note = "";
}
if (note.length > 0) {
  print("<p>You sent: <q>" + htmlspecialchars(note) + "</q> (" + note.length +
        " bytes).</p>\n");
}
?>
<p><a href="index.html">Back</a></p>
</body>
</html>

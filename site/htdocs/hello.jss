<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Request variables</title>
<link rel="stylesheet" href="style.css">
<link rel="stylesheet" href="skin.css">
</head>
<body>
<h1>Hello from a server page</h1>
<?
// Every request variable is plain data: printed through htmlspecialchars,
// never run.
print("<p>You asked for " + htmlspecialchars(_SERVER.REQUEST_URI) +
      " with the method " + htmlspecialchars(_SERVER.REQUEST_METHOD) + ".</p>\n");
print("<p>Your browser says it is: " +
      htmlspecialchars(_SERVER.HTTP_USER_AGENT) + "</p>\n");
var name = _GET.name;
if (name == undefined) {
  name = "stranger";
}
print("<p>Hello, " + htmlspecialchars(name) + "!</p>\n");
?>
<p><a href="hello.jss?name=Varnel">Say hello to Varnel</a> |
<a href="index.html">Back</a></p>
</body>
</html>

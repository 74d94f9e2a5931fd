<?
// A visit counter kept in the session: the first visit gets the cookie
// "sid"; later visits bring it back and find their count. A new session
// is saved under its new id at once, so that the first visit counts.
if (session_start() == 1) {
  JSSESSID = sid;
}
if (_SESSION.visits == undefined) {
  _SESSION.visits = 0;
}
_SESSION.visits = _SESSION.visits + 1;
?><!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Session counter</title>
<link rel="stylesheet" href="style.css">
<link rel="stylesheet" href="skin.css">
</head>
<body>
<h1>Session counter</h1>
<? print("<p>You have seen this page " + _SESSION.visits + " time(s) in this session.</p>\n"); ?>
<p><a href="counter.jss">Once more</a> | <a href="index.html">Back</a></p>
</body>
</html>

<?
// The folder listing of the default skin. A folder target with a query
// comes here with root= the folder's path; any other query lists the
// document root. Only folders inside the document root are listed, every
// name and link is escaped, and all output is printed from code: template
// text inside a branch not taken would still be sent.
var docroot = _SERVER.DOCUMENT_ROOT;
var root = _GET.root;
if (root == undefined) {
  root = docroot;
}
var inside = 0;
if (root == docroot) {
  inside = 1;
}
if (root.indexOf(docroot + "/") == 0) {
  inside = 1;
}
if (root.indexOf("..") >= 0) {
  inside = 0;
}
if (inside) {
  inside = dir_exists(root);
}
var here = "/";
if (inside) {
  here = root.substring(docroot.length, root.length) + "/";
}
print("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n");
print("<title>Index of " + htmlspecialchars(here) + "</title>\n");
print("<link rel=\"stylesheet\" href=\"/skin.css\">\n</head>\n<body>\n");
print("<h1>Index of " + htmlspecialchars(here) + "</h1>\n");
if (!inside) {
  print("<p>This folder cannot be listed.</p>\n");
} else {
  print("<ul>\n");
  var list = eval(scandir(root));
  var n = list.length;
  for (var i = 0; i < n; i++) {
    var path = list[i];
    var link = path.substring(docroot.length, path.length);
    var name = basename(path);
    if (dir_exists(path)) {
      link = link + "/?";
      name = name + "/";
    }
    print("<li><a href=\"" + htmlspecialchars(encodeURI(link)) + "\">" +
          htmlspecialchars(name) + "</a></li>\n");
  }
  print("</ul>\n");
}
print("</body>\n</html>\n");
?>

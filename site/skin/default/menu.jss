<?
// The folder listing of the default skin. A folder target with a query
// comes here with root= the folder's path; any other query lists the
// document root. Only folders inside the document root are listed, every
// name and link is escaped, and all output is printed from code: template
// text inside a branch not taken would still be sent.

// A path below the document root as a link. The server decodes a path
// twice, and the second decoding also turns "+" into a blank, so "%" and
// "+" are escaped for it first; "?" would start the query.
function path_link(rel) {
  var once = rel.replace("%", "%25").replace("+", "%2B");
  return encodeURI(once).replace("?", "%3F");
}

// The link that lists a folder: its own path, so that the address bar
// shows it, and its folder as root= (query values are decoded once).
function folder_link(rel) {
  return htmlspecialchars(path_link(rel) + "/?root=" + encodeURI(docroot + rel));
}

function row(kind, href, name, size, date) {
  print("<tr class=\"" + kind + "\"><td><a href=\"" + href + "\">" +
        htmlspecialchars(name) + "</a></td><td class=\"size\">" + size +
        "</td><td class=\"date\">" + date + "</td></tr>\n");
}

function date_of(path) {
  var seconds = filedate(path);
  if (seconds == "0") {
    return "";
  }
  return seconds.toDateString("%Y-%m-%d %H:%M");
}

function size_of(path) {
  var stat = file_stat(path);
  var at = stat.indexOf("\"size\":");
  if (at < 0) {
    return "";
  }
  return Integer.parseInt(stat.substring(at + 7, stat.length));
}

var docroot = _SERVER.DOCUMENT_ROOT;
var root = _GET.root;
if (root == undefined) {
  root = docroot;
}
var rel = "";
var inside = 0;
if (root == docroot) {
  inside = 1;
} else if (root.indexOf(docroot + "/") == 0) {
  rel = root.substring(docroot.length, root.length);
  inside = 1;
}
// No way out of the document root: no ".." segment, no drive.
var segments = "/" + rel.replace("\\", "/") + "/";
if (segments.indexOf("/../") >= 0 || rel.indexOf(":") >= 0) {
  inside = 0;
}
if (inside) {
  inside = dir_exists(root);
}
var here = "/";
if (inside) {
  here = rel + "/";
}
print("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n");
print("<title>Index of " + htmlspecialchars(here) + "</title>\n");
print("<link rel=\"stylesheet\" href=\"/skin.css\">\n</head>\n<body class=\"listing\">\n");
print("<h1>Index of " + htmlspecialchars(here) + "</h1>\n");
if (!inside) {
  print("<p>This folder cannot be listed.</p>\n");
} else {
  print("<table>\n<thead><tr><th>Name</th><th class=\"size\">Size</th>" +
        "<th class=\"date\">Modified</th></tr></thead>\n<tbody>\n");
  if (rel != "") {
    row("parent", folder_link(dirname(rel)), "../", "", "");
  }
  // Folders first, each group in the listing's order.
  var list = eval(scandir(root));
  var n = list.length;
  var files = [];
  var file_count = 0;
  // A loop may run at most 8192 times, so a large folder is walked in
  // blocks.
  for (var block = 0; block < n; block += 4096) {
    for (var i = block; i < n && i < block + 4096; i++) {
      var path = list[i];
      if (dir_exists(path)) {
        row("folder", folder_link(path.substring(docroot.length, path.length)),
            basename(path) + "/", "-", date_of(path));
      } else {
        files[file_count] = path;
        file_count++;
      }
    }
  }
  for (var block = 0; block < file_count; block += 4096) {
    for (var j = block; j < file_count && j < block + 4096; j++) {
      var file = files[j];
      var link = path_link(file.substring(docroot.length, file.length));
      row("file", htmlspecialchars(link), basename(file), size_of(file),
          date_of(file));
    }
  }
  print("</tbody>\n</table>\n");
}
print("</body>\n</html>\n");
?>

<? var names = ["Fish & Chips", "<script>alert(1)</script>", "\"Quoted\" name", "Tom's <b>bold</b> & co"];
var rows = [];
for (var i = 0; i < 300; i++) {
  var row = {};
  row.id = i;
  row.name = names[i % 4] + " #" + i;
  row.price = i * 37 % 1000;
  rows[i] = row;
}
print("<table>\n");
for (var k = 0; k < rows.length; k++) {
  var r = rows[k];
  print("<tr><td>" + r.id + "</td><td>" + htmlspecialchars(r.name) + "</td><td>" + r.price + "</td></tr>\n");
}
?></table>

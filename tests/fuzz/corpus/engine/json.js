var rows = [];
for (var i = 0; i < 3000; i++) {
  var row = {};
  row.id = i;
  row.title = "row " + i;
  row.tags = ["a", "b", i];
  rows[i] = row;
}
var text = JSON.stringify(rows, 0);
print(text.length > 0);

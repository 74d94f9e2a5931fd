<?php $names = ["Fish & Chips", "<script>alert(1)</script>", "\"Quoted\" name", "Tom's <b>bold</b> & co"];
$rows = [];
for ($i = 0; $i < 300; $i++) {
  $row = [];
  $row["id"] = $i;
  $row["name"] = $names[$i % 4] . " #" . $i;
  $row["price"] = $i * 37 % 1000;
  $rows[$i] = $row;
}
print("<table>\n");
for ($k = 0; $k < count($rows); $k++) {
  $r = $rows[$k];
  print("<tr><td>" . $r["id"] . "</td><td>" . htmlspecialchars($r["name"], ENT_COMPAT) . "</td><td>" . $r["price"] . "</td></tr>\n");
}
?></table>

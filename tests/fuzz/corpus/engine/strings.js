var total = 0;
for (var round = 0; round < 20; round++) {
  var s = "";
  for (var i = 0; i < 4000; i++) {
    s = s + "ab";
  }
  total = total + s.length;
}
print(total);

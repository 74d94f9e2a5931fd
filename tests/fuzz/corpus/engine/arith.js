var t = 0;
for (var i = 0; i < 3000; i++) {
  for (var j = 0; j < 300; j++) {
    t = (t + i * j + (i ^ j)) % 1000003;
  }
}
print(t);

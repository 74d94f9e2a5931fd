var list = [];
for (var i = 0; i < 3000; i++) {
  var item = {};
  item.id = i;
  item.name = "item" + i;
  item.weight = i * 3 % 17;
  list[i] = item;
}
var sum = 0;
for (var round = 0; round < 5; round++) {
  for (var k = 0; k < 3000; k++) {
    sum = sum + list[k].weight + list[k].id;
  }
}
print(sum);

// Native calls in a loop: string methods, Math and JSON.stringify.
// Only calls whose results agree in all three interpreters: w holds one
// comma (our replace changes every match, theirs the first), no piece of a
// split is empty, and of an object's JSON text only its quotes are counted
// (ours lays it out on several lines).
// The integer part of a positive number, cut from its text: ours writes
// six decimals, the others as few digits as they need.
function whole(x) {
  var t = "" + x;
  var p = t.indexOf(".");
  if (p >= 0) {
    t = t.substring(0, p);
  }
  return t;
}
var words = ["alpha", "Beta", "gamma", "Delta", "epsilon"];
var found = 0;
var chars = 0;
var sum = 0;
var roots = 0;
var quotes = 0;
for (var i = 0; i < 4000; i++) {
  var w = words[i % 5] + "," + i;
  found = found + w.toUpperCase().indexOf(",") + w.charCodeAt(i % 3);
  var parts = w.split(",");
  chars = chars + parts[0].length + parts[1].length + parts.join("+").length;
  chars = chars + w.replace(",", " - ").substring(1, 6).toLowerCase().length;
  var padded = " " + w.charAt(2) + " ";
  chars = chars + padded.trim().length;
  sum = sum + Math.abs(3 - i % 7) + Math.max(i % 11, 5) + Math.min(i % 13, 6);
  roots = roots + Math.sqrt(i) + Math.pow(i % 10, 2) + Math.abs(Math.sin(i));
  var o = {id: i, name: w, tags: parts};
  quotes = quotes + JSON.stringify(o, 0).split("\"").length + JSON.stringify(w, 0).length;
}
print(found);
print(chars);
print(sum);
print(whole(roots));
print(quotes);

<? k = DBConnect("bench"); r = "";
for (var i = 0; i < 10; i++) r = k.SQL(_GET.q);
print(r); k.DBDisConnect(); ?>

<? k = DBConnect("bench");
print(k.SQL("CREATE TABLE t FROM t.csv") + k.SQL("CREATE TABLE a FROM a.csv") + k.SQL("CREATE TABLE b FROM b.csv") + k.SQL("SELECT count(*) FROM t"));
k.DBDisConnect(); ?>

<? k = DBConnect("bench"); print(k.SQL(_GET.q)); k.DBDisConnect(); ?>

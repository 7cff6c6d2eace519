function nv_open_link()
  out = evalc('ok = NorvaneUsb(''Open'');');
  nv_check(ok == 1, 'Open failed: %s', out);
end

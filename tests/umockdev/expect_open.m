function expect_open(expected)
  % "Open" prints its outcome and gives it as a status scalar.
  out = evalc('ok = NorvaneUsb(''Open'');');
  if expected
    text = 'Norvane::Connect true';
  else
    text = 'Norvane::Connect false';
  end
  assert(strtrim(out), text);
  assert(ok, double(expected));
end

function expect_open(expected)
  % "Open" prints its outcome and gives it as a status scalar.
  out = evalc('ok = NorvaneUsb(''Open'');');
  if expected
    text = 'Norvane::Connect true';
  else
    text = 'Norvane::Connect false';
  end
  expect_same(strtrim(out), text);
  expect_same(ok, double(expected));
end

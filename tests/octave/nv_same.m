function nv_same(got, want, what)
  if !strcmp(class(got), class(want))
    error('norvane:check', '%s: class %s, expected %s', what, class(got), class(want));
  end
  if !isequal(size(got), size(want))
    error('norvane:check', '%s: size %s, expected %s', what, mat2str(size(got)), ...
          mat2str(size(want)));
  end
  if !isequal(got, want)
    error('norvane:check', '%s: %s, expected %s', what, mat2str(got(1:min(end, 8))(:)'), ...
          mat2str(want(1:min(end, 8))(:)'));
  end
end

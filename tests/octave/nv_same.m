function nv_same(got, want, what)
  if ~strcmp(class(got), class(want))
    error('norvane:check', '%s: class %s, expected %s', what, class(got), class(want));
  end
  if ~isequal(size(got), size(want))
    error('norvane:check', '%s: size %s, expected %s', what, mat2str(size(got)), ...
          mat2str(size(want)));
  end
  if ~isequal(got, want)
    error('norvane:check', '%s: %s, expected %s', what, nv_first(got), nv_first(want));
  end
end

% The first 8 elements, as a row.
function text = nv_first(x)
  x = x(1:min(end, 8));
  text = mat2str(x(:)');
end

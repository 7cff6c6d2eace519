function expect_same(got, want)
  % Raises unless got has the class, size and values of want.
  if ~strcmp(class(got), class(want)) || ~isequal(size(got), size(want)) || ~isequal(got, want)
    error('umockdev:differ', 'got %s %s, expected %s %s', class(got), mat2str(got), ...
          class(want), mat2str(want));
  end
end

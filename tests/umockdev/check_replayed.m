function check_replayed(recorded, replayed)
  % The session replayed in the simulation gave what it gave with the
  % device: every call's result (class, size, values) and printed text.
  a = load(recorded);
  b = load(replayed);
  expect_same(size(b.results), size(a.results));
  for i = 1:size(a.results, 1)
    if ~strcmp(class(a.results{i, 1}), class(b.results{i, 1})) || ...
       ~isequal(a.results{i, 1}, b.results{i, 1}) || ~strcmp(a.results{i, 2}, b.results{i, 2})
      error('umockdev:replay', 'call %d: recorded %s "%s", replayed %s "%s"', i, ...
            mat2str(a.results{i, 1}), a.results{i, 2}, mat2str(b.results{i, 1}), b.results{i, 2});
    end
  end
  disp('NORVANE REPLAY SAME');
end

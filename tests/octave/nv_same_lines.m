function nv_same_lines(got, want, what)
  nv_check(numel(got) == numel(want) && all(strcmp(got, want)), ...
        '%s: got {%s}, expected {%s}', what, strjoin(got, ' | '), strjoin(want, ' | '));
end

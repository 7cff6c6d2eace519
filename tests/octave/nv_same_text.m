function nv_same_text(got, want, what)
  nv_check(strcmp(got, want), '%s: got "%s", expected "%s"', what, ...
        strrep(got, "\n", '\n'), strrep(want, "\n", '\n'));
end

function nv_same_text(got, want, what)
  nv_check(strcmp(got, want), '%s: got "%s", expected "%s"', what, ...
        strrep(got, char(10), '\n'), strrep(want, char(10), '\n'));
end

function nv_check(cond, varargin)
  if ~cond
    error('norvane:check', varargin{:});
  end
end

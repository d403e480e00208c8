# Sourced by the package checks: build NAME [VERSION [now]] builds the
# Debian package with the README's dpkg-buildpackage from a copy of the tree as git has
# it (and the working tree's changes) in $work/NAME, its changelog's first
# version replaced by VERSION if given, and its date by this moment with
# "now" (the package's files take their times from it, as a later release's
# do); the build's log is $work/NAME.log.
# copy_tree DEST: the tree as git has it (and the working tree's changes)
# in DEST, where the documents' commands may write as in a checkout.
copy_tree() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard | xargs -0 cp -P --parents -t "$1" 2>/dev/null
}

build() {
  local where=$work/$1/veldrask
  copy_tree "$where"
  [ -z "${2:-}" ] || sed -i "1s/(.*)/($2)/" "$where/debian/changelog"
  [ "${3:-}" != now ] || sed -i "0,/^ -- /s/^\( -- .*>  \).*/\1$(date -R)/" "$where/debian/changelog"
  # The README's command, as it stands.
  (cd "$where" && bash -c "$(bash scripts/doc-block README.md deb-build)" >"$work/$1.log" 2>&1) ||
    { tail -20 "$work/$1.log" >&2; return 1; }
}

# Sourced by the package checks: build NAME [VERSION [now]] builds the
# Debian package with the README's dpkg-buildpackage from a copy of the
# tree (copy_tree) in $work/NAME, its changelog's first
# version replaced by VERSION if given, and its date by this moment with
# "now" (the package's files take their times from it, as a later release's
# do); the build's log is $work/NAME.log.
. scripts/copy-tree.sh

build() {
  local where=$work/$1/veldrask
  copy_tree "$where"
  [ -z "${2:-}" ] || sed -i "1s/(.*)/($2)/" "$where/debian/changelog"
  [ "${3:-}" != now ] || sed -i "0,/^ -- /s/^\( -- .*>  \).*/\1$(date -R)/" "$where/debian/changelog"
  # The README's command, as it stands.
  (cd "$where" && bash -c "$(bash scripts/doc-block README.md deb-build)" >"$work/$1.log" 2>&1) ||
    { tail -20 "$work/$1.log" >&2; return 1; }
}

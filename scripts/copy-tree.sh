# Sourced by the checks that run the documents' commands in a checkout of
# their own: copy_tree DEST copies the tree as git has it (and the working
# tree's changes) into DEST, where those commands may write as in a
# checkout.
copy_tree() {
  mkdir -p "$1"
  git ls-files -z --cached --others --exclude-standard | xargs -0 cp -P --parents -t "$1" 2>/dev/null
}

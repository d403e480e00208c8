#!/bin/sh
# A BBS node's door script for Veldrask: the BBS runs it with the caller on
# this script's standard input and output (a pseudo-terminal or a socket),
# and passes the node's number as $1.
#
# /etc/veldrask/node$1/sysfil.loc names the node's drop folder, for example
#   C:\var\bbs\node1
# and the BBS writes door.sys there for each call. All nodes share the user
# information files in /var/lib/veldrask.
cd /var/lib/veldrask || exit 1
VELDRASK_COM1=stdio VELDRASK_SYSFIL="/etc/veldrask/node$1/sysfil.loc" \
  exec /usr/bin/veldrask 2>>"/var/log/veldrask-node$1.log"

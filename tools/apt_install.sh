# Sourced by the scripts that install what this machine lacks.
# apt_install PACKAGE...: installs the Debian packages named, through sudo
# unless run as root; nothing without names. Its status is apt-get's.
apt_install() {
  [ $# -gt 0 ] || return 0
  local sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update &&
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "$@"
}

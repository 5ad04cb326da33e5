# Sourced by the comparison scripts: install_packages NAME... installs the Debian packages of the
# list that are missing, with apt-get (as root, or through sudo).
install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing ${missing[*]}" >&2
    local sudo=
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# The packages of bench/bigpicture.sh: vips makes the 300-megapixel pictures, djpeg times the
# JPEG, the peers are the viewers it compares with, the rest the screen and its probe.
bigpicture_packages=(libvips-tools libjpeg-turbo-progs eog gwenview qimgv xvfb openbox xdotool x11-utils time
                     libxdamage-dev libxtst-dev)

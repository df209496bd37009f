"""Print the directory below which this interpreter finds packages installed under a prefix.

Run by the install of the merovan package: python_site_dir.py PREFIX. Debian's interpreter looks
in lib/python3/dist-packages of /usr (its packages) and in lib/python3.X/dist-packages of
/usr/local; any other prefix gets the plain layout, lib/python3.X/site-packages, which is also
what a virtual environment under that prefix reads.
"""
import sys
import sysconfig


def site_dir(prefix: str) -> str:
    schemes = sysconfig.get_scheme_names()
    scheme, base = "posix_prefix", prefix
    if prefix == "/usr" and "deb_system" in schemes:
        scheme = "deb_system"
    elif prefix == "/usr/local" and "posix_local" in schemes:
        scheme, base = "posix_local", "/usr"  # the scheme adds "local" itself
    return sysconfig.get_path("platlib", scheme, vars={"base": base, "platbase": base})


if __name__ == "__main__":
    print(site_dir(sys.argv[1].rstrip("/") or "/"))

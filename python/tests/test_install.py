"""The package as cmake --install leaves it: installed into a temporary prefix with the library,
imported from there by a clean interpreter that knows nothing of the build tree."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD, SOURCE


def test_an_install_under_a_prefix_imports_from_there(workdir):
    cmake = shutil.which("cmake")
    if cmake is None:
        pytest.skip("cmake is not installed")
    prefix = workdir / "prefix"
    for component in ("python", "merovan_runtime"):
        subprocess.run([cmake, "--install", str(BUILD), "--prefix", str(prefix), "--component",
                        component], check=True, stdout=subprocess.DEVNULL)
    site = subprocess.run([sys.executable, str(SOURCE / "python" / "python_site_dir.py"),
                           str(prefix)], check=True, capture_output=True, text=True).stdout.strip()
    package = os.path.join(site, "merovan")
    assert sorted(os.listdir(package)) == sorted([
        "__init__.py", "_errors.py", "_install.py", "_merovan.pyi", "py.typed",
        next(n for n in os.listdir(package) if n.startswith("_merovan.") and n.endswith(".so"))])
    script = (
        "import merovan, os\n"
        "print(os.path.dirname(merovan.__file__))\n"
        "print(merovan.parse(merovan.Frame.build(0, 5, b'\\x01'))['Mode'])\n"
        "print(next(l.split()[-1] for l in open('/proc/self/maps') if 'libMerovanCoInstaller' in l))\n")
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": site, "HOME": str(workdir)}
    out = subprocess.run([sys.executable, "-c", script], cwd=str(workdir),
                         env=env, check=True, capture_output=True, text=True).stdout.splitlines()
    assert out[0] == package
    assert out[1] == "1"
    assert out[2].startswith(str(prefix) + "/")          # the installed library, not the build's
    module = next(os.path.join(package, n) for n in os.listdir(package) if n.endswith(".so"))
    dynamic = subprocess.run(["readelf", "-d", module], check=True, capture_output=True,
                             text=True).stdout
    assert "RPATH" not in dynamic and "RUNPATH" not in dynamic

"""pip install --no-build-isolation .  builds the Python package jwfilter with the
project's own CMake build (Debian's setuptools, cmake, ninja and pybind11) and
puts the filter module beside the binding in the package."""
import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        subprocess.check_call(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                               "-DJW_BUILD_TESTS=OFF", "-DJW_BUILD_BENCH=OFF", "-DJW_BUILD_PYTHON=ON",
                               f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build, "--target", "_jwfilter", "jwfilter", "jwoffice", "jwidentify", "jwarchive", "-j",
                               str(os.cpu_count() or 1)])
        dest = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(dest, exist_ok=True)
        shutil.copy2(glob.glob(os.path.join(build, "python", "jwfilter", "_jwfilter*.so"))[0],
                     self.get_ext_fullpath(ext.name))
        # The filter module the binding loads from its own folder.
        shutil.copy(os.path.join(build, "src", "libjwfilter.so.0"), os.path.join(dest, "libjwfilter.so.0"))
        # The office formats' plugin, found beside the binding too.
        shutil.copy(os.path.join(build, "host", "libjwoffice.so"), os.path.join(dest, "libjwoffice.so"))
        # The inventory's plugin (libmagic, libcrypto), when the build has the inventory.
        identify = os.path.join(build, "host", "libjwidentify.so")
        if os.path.exists(identify):
            shutil.copy(identify, os.path.join(dest, "libjwidentify.so"))
        # The archive plugin (libarchive), when the build reads archives.
        archive = os.path.join(build, "host", "libjwarchive.so")
        if os.path.exists(archive):
            shutil.copy(archive, os.path.join(dest, "libjwarchive.so"))


setup(
    name="jwfilter",
    version="0.1.0",
    description="Reader for JustWrite and Q&A Write documents, and batch conversion on Dask",
    packages=["jwfilter"],
    package_dir={"": "python"},
    package_data={"jwfilter": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("jwfilter._jwfilter", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)

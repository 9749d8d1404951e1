"""Shared fixtures of the tests that run the tools and the programs people open
their output with (browsers, LibreOffice, Markdown readers, Python readers).

The tools come from the build folder named by JW_BUILD (default build/test-release).
A test that needs a program or Python package which is missing fails and names the
Debian package that provides it; scripts/setup.sh installs them all.
"""
import importlib
import os
import pathlib
import shutil
import subprocess

import pytest

import chromium as chromium_driver

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("JW_BUILD", ROOT / "build" / "test-release")).resolve()


def need(program, package):
    """The full path of program, or a failure naming the Debian package to install."""
    path = shutil.which(program)
    if not path:
        pytest.fail(f"{program} is missing: install the Debian package {package} (scripts/setup.sh does)")
    return path


def need_module(name, package):
    """The Python module name, or a failure naming the Debian package to install."""
    try:
        return importlib.import_module(name)
    except ImportError:
        pytest.fail(f"the Python module {name} is missing: install the Debian package {package} "
                    "(scripts/setup.sh does) and run the tests with /usr/bin/python3")


def tool(name):
    """A tool of the build (jwconvert, jwmake, ...), which must have been built."""
    for sub in ("host", "writer", "viewer", "python", "tests/host", ""):
        path = BUILD / sub / name
        if path.is_file() and os.access(path, os.X_OK):
            return path
    pytest.fail(f"{name} is not built in {BUILD} (set JW_BUILD to the build folder)")


def run(*args, check=True, **kw):
    """Runs a command; on failure the assertion shows its standard error."""
    r = subprocess.run([str(a) for a in args], capture_output=True, **kw)
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited {r.returncode}:\n"
                             f"{r.stderr.decode(errors='replace')}")
    return r


@pytest.fixture(scope="module")
def chromium(tmp_path_factory):
    """Starts headless Chromium through WebDriver: chromium(window=(w, h), performance_log=False)
    gives a driver (tests/py/chromium.py), quit when the module's tests are done."""
    webdriver = need_module("selenium.webdriver", "python3-selenium")
    binary = need("chromium", "chromium")
    driver_path = need("chromedriver", "chromium-driver")
    drivers = []

    def start(**kw):
        driver = chromium_driver.start(webdriver, binary, driver_path, tmp_path_factory.mktemp("chromium-profile"), **kw)
        drivers.append(driver)
        return driver

    yield start
    for driver in drivers:
        driver.quit()


@pytest.fixture(scope="session")
def jwconvert():
    return tool("jwconvert")


@pytest.fixture(scope="session")
def jwmake():
    return tool("jwmake")


@pytest.fixture(scope="session")
def sample():
    return ROOT / "samples" / "sample.jw"


def python_package():
    """The jwfilter package of the build (BUILD/python), imported; a failure when it is not built."""
    pkg = BUILD / "python"
    if not (pkg / "jwfilter" / "__init__.py").is_file():
        pytest.fail(f"the Python package is not built in {pkg}: it needs the Debian packages "
                    "python3-dev and pybind11-dev (scripts/setup.sh installs them)")
    import sys
    if str(pkg) not in sys.path:
        sys.path.insert(0, str(pkg))
    return importlib.import_module("jwfilter")


def python_env():
    """The environment for a Python process that imports the build's package."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (str(BUILD / "python"), env.get("PYTHONPATH")) if p)
    return env

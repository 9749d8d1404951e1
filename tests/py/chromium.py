"""Headless Chromium through WebDriver, started alike by every test that opens a page
in it (the conftest fixture `chromium`) and by bench/web_page.py: the browser's own
network traffic off, a profile of its own, one device pixel to a CSS pixel."""
import os

FLAGS = ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--force-device-scale-factor=1")


def start(webdriver, chromium, chromedriver, profile, window=(1000, 1200), performance_log=False):
    """A driver of the Chromium binary chromium through chromedriver (selenium's webdriver
    module given), with its profile in the folder profile and a window of (width, height);
    performance_log keeps the browser's performance log (its network requests among them)."""
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = str(chromium)
    for flag in FLAGS + (f"--window-size={window[0]},{window[1]}", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox does not start as root
    if performance_log:
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    return webdriver.Chrome(service=Service(str(chromedriver)), options=options)

import json
import os
import subprocess

import pytest


def tool_filter(azimuth, elevation, **settings):
    """The command-line tool's `pavisto filter AZ EL --json`: the C library's
    taps as a host reads them."""
    tool = os.environ.get("PAVISTO_TOOL")
    if not tool:
        pytest.skip("PAVISTO_TOOL names no command-line tool")
    args = [tool, "filter", str(azimuth), str(elevation), "--json"]
    for name, value in settings.items():
        args += ["--" + name.replace("_", "-"), str(value)]
    return json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)


@pytest.fixture
def tool():
    return tool_filter

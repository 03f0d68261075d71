"""The link checker on a small tree: what it must refuse and what it must let pass."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_links  # noqa: E402


def tree(tmp_path, readme, page):
    (tmp_path / "docs").mkdir()
    (tmp_path / "README.md").write_text(readme, encoding="utf-8")
    (tmp_path / "docs" / "page.md").write_text(page, encoding="utf-8")
    (tmp_path / "docs" / "shot.png").write_bytes(b"")
    return tmp_path


PAGE = """# The page
## `pavisto render`: sound files, 44.1 kHz
## Again
## Again
```sh
[not a link](missing.md)
```
Back to [the guide](../README.md#start) and [here](#the-page).
"""


def broken(tmp_path, readme):
    _, found = check_links.check(tree(tmp_path, readme, PAGE))
    return [line.split(": ", 1)[1] for line in found]


def test_links_that_resolve(tmp_path):
    readme = ("# Start\n[a](docs/page.md) ![b](docs/shot.png) "
              "[c](docs/page.md#pavisto-render-sound-files-441-khz) "
              "[d](docs/page.md#again-1) [e](https://example.org/x.md) `[f](gone.md)`\n")
    assert broken(tmp_path, readme) == []


def test_missing_file_and_missing_heading(tmp_path):
    readme = ("# Start\n[a](docs/gone.md)\n[b](docs/page.md#nowhere)\n"
              "[c](docs/page.md#again-2)\n[d](docs/shot.png#top)\n")
    assert broken(tmp_path, readme) == [
        "docs/gone.md: no such file",
        "docs/page.md#nowhere: no heading with this anchor",
        "docs/page.md#again-2: no heading with this anchor",
        "docs/shot.png#top: an anchor in a file that is not Markdown",
    ]

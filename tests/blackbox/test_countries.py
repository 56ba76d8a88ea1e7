"""`countries`: the catalogue as a table on standard error or as JSON on standard output."""
import json
import subprocess

import pytest

from conftest import TARNWICK

DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"
AUTH = ["--api-key", DEMO_KEY]
NOT_AUTHENTICATED = "✗ Not authenticated. Run `tarnwick login` or use `--api-key`.\n"


def location(code, cities, res=5, dc=0, name=None):
    loc = {"country": code, "country_name": name or code + " land", "residential_count": res,
           "datacenter_count": dc}
    if cities is not None:
        loc["cities"] = [{"name": c, "residential_count": 1, "datacenter_count": 0} for c in cities]
    return loc


def test_table_of_the_seed_catalogue(tw, svc):
    r = tw("countries", *AUTH)
    assert r.returncode == 0 and r.stdout == ""
    lines = r.stderr.splitlines()
    assert lines[0].split() == ["Country", "Code", "Residential", "Datacenter", "Cities"]
    us = next(line for line in lines if " US " in line)
    assert "✓ (1200)" in us and "✓ (300)" in us
    assert "New York, Los Angeles, Chicago, Miami" in us
    jp = next(line for line in lines if " JP " in line)
    assert "✓ (80)" in jp and "—" in jp and "Tokyo" in jp
    nz = next(line for line in lines if " NZ " in line)
    assert nz.count("—") == 2
    assert lines[-2:] == ["", "  7 countries available."]


@pytest.mark.parametrize("cities, cell", [
    (["a" * 40], b"a" * 40),                                       # exactly 40 bytes: whole
    (["a" * 41], b"a" * 37 + b"..."),                              # 41 bytes: cut to 37 and "..."
    (["Abcdefghijklmnop", "Rstuvwxyzabcdefghijkl"], b"Abcdefghijklmnop, Rstuvwxyzabcdefghijkl"),  # 39
    (["\u00e9" * 20, "x"], ("\u00e9" * 18).encode() + b"\xc3..."),   # 43 bytes: the cut splits a character
])
def test_city_column_cut_counts_bytes(env, svc, cities, cell):
    svc.admin("PUT", "locations", {"locations": [location("QQ", cities)]})
    r = subprocess.run([str(TARNWICK), "countries", *AUTH], capture_output=True, env=env, timeout=30)
    assert r.returncode == 0
    row = r.stderr.splitlines()[2]
    assert row.rstrip().endswith(cell)


def test_json_keeps_every_member_in_record_order(tw, svc):
    catalogue = {"locations": [location("QQ", ["One", "Two"], res=3, dc=2), location("RR", None),
                               location("SS", [])]}
    svc.admin("PUT", "locations", catalogue)
    r = tw("countries", *AUTH, "--format", "json")
    assert (r.returncode, r.stderr) == (0, "")
    expected = json.loads(json.dumps(catalogue))
    expected["locations"][1]["cities"] = None
    assert json.loads(r.stdout) == expected
    assert r.stdout == json.dumps(expected, indent=2, ensure_ascii=False) + "\n"


def test_empty_catalogue(tw, svc):
    svc.admin("PUT", "locations", {"locations": []})
    r = tw("countries", *AUTH)
    assert (r.returncode, r.stderr) == (0, "\n  0 countries available.\n")
    r = tw("countries", *AUTH, "--format", "json")
    assert (r.returncode, r.stdout) == (0, '{\n  "locations": []\n}\n')


@pytest.mark.parametrize("args, stderr", [
    (["--format", "xml"], '✗ invalid format "xml" — supported: human, json\n'),
    ([], NOT_AUTHENTICATED),
])
def test_refusals_before_any_call(tw, args, stderr):
    r = tw("countries", *args)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", stderr)


@pytest.mark.parametrize("fault, error", [
    ({"kind": "error", "status": 502}, "✗ API error: HTTP 502\n"),
    ({"kind": "unauthorized"}, None),
])
def test_service_failures(tw, svc, fault, error):
    svc.fault(path="/v1/locations", **fault)
    r = tw("countries", *AUTH)
    assert r.returncode == 1 and r.stdout == ""
    lines = r.stderr.splitlines(keepends=True)
    assert lines[0] == "✗ Cannot fetch locations. Check your connection.\n" and len(lines) == 2
    if error:
        assert lines[1] == error


def test_unreachable_service(tw):
    r = tw("countries", *AUTH)
    assert r.returncode == 1
    lines = r.stderr.splitlines()
    assert lines[0] == "✗ Cannot fetch locations. Check your connection."
    assert lines[1].startswith("✗ request failed: ") and len(lines) == 2

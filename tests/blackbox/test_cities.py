"""`cities <country>`: one country's cities as a table or as a JSON array."""
import json

import pytest

DEMO_KEY = "tw_demo0000000000000000000000000000000000000000000000000000000000"
AUTH = ["--api-key", DEMO_KEY]


@pytest.mark.parametrize("country", ["GB", "gb", "uk", "UK"])
def test_country_is_normalised_before_the_lookup(tw, svc, country):
    r = tw("cities", country, *AUTH)
    assert r.returncode == 0 and r.stdout == ""
    lines = r.stderr.splitlines()
    assert lines[0].split() == ["City", "Residential", "Datacenter"]
    assert [line.split() for line in lines[2:4]] == [["London", "300", "80"], ["Manchester", "120", "10"]]
    # Country totals as the service sent them, not sums over the cities.
    assert lines[-2:] == ["", "  United Kingdom (GB) — 2 cities, 500 res / 90 dc total."]


@pytest.mark.parametrize("country, stderr", [
    ("DE", "  No cities listed for Germany (DE).\n"),   # empty array
    ("FR", "  No cities listed for France (FR).\n"),    # no array at all
])
def test_country_without_cities(tw, svc, country, stderr):
    r = tw("cities", country, *AUTH)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", stderr)


@pytest.mark.parametrize("country, stdout", [
    ("JP", '[\n  {\n    "name": "Tokyo",\n    "residential_count": 60,\n    "datacenter_count": 0\n  }\n]\n'),
    ("DE", "[]\n"),
    ("FR", "null\n"),
])
def test_json_is_the_city_array(tw, svc, country, stdout):
    r = tw("cities", country, *AUTH, "--format", "json")
    assert (r.returncode, r.stdout, r.stderr) == (0, stdout, "")


def test_json_of_many_cities_keeps_their_order(tw, svc):
    r = tw("cities", "us", *AUTH, "--format", "json")
    assert r.returncode == 0
    assert [c["name"] for c in json.loads(r.stdout)] == ["New York", "Los Angeles", "Chicago", "Miami"]


@pytest.mark.parametrize("country", ["XX", "usa", "ü"])
def test_unknown_country(tw, svc, country):
    upper = country.upper()
    r = tw("cities", country, *AUTH)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == (f"✗ Unknown country code: {upper}. Run `tarnwick countries` to see available.\n"
                        f"✗ unknown country: {upper}\n")


@pytest.mark.parametrize("args, stderr", [
    (["US", "--format", "xml"], '✗ invalid format "xml" — supported: human, json\n'),
    (["US"], "✗ Not authenticated. Run `tarnwick login` or use `--api-key`.\n"),
    ([], "✗ accepts 1 arg(s), received 0\n"),
])
def test_refusals_before_any_call(tw, args, stderr):
    r = tw("cities", *args)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", stderr)


def test_broken_json_answer(tw, svc):
    svc.fault("error", path="/v1/locations", status=500)
    r = tw("cities", "US", *AUTH)
    assert r.returncode == 1
    assert r.stderr.splitlines() == ["✗ Cannot fetch locations. Check your connection.", "✗ API error: HTTP 500"]

"""zeb.Archive: a run recorded by zeb-sim, imported, read back as the workstation keeps it."""

import os
import sqlite3
import subprocess

import pytest
import zeb

BIN = os.environ.get("ZEB_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
EXAMPLE = os.path.join(os.path.dirname(__file__), "../../examples/indium.zeb")


@pytest.fixture(scope="module")
def indium_csv(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("run") / "indium.csv")
    subprocess.run([os.path.join(BIN, "zeb-sim"), "--run", EXAMPLE, "--csv", path, "--operator",
                    "ana", "--mass", "5.1"], check=True, capture_output=True)
    return path


def test_imported_run_reads_back_as_its_csv(tmp_path, indium_csv):
    a = zeb.Archive(str(tmp_path / "archive.db"))
    run_id = a.import_csv(indium_csv, who="ana")
    runs = a.runs()
    assert [r["id"] for r in runs] == [run_id]
    assert runs[0]["operator"] == "ana" and runs[0]["mass_mg"] == 5.1
    assert runs[0]["state"] == "imported"
    with open(indium_csv) as f:
        assert a.csv(run_id) == f.read()
    assert a.rows(run_id) == zeb.read_csv(indium_csv)
    assert a.runs(operator="nobody") == []


def test_evaluations_come_as_versions_with_their_settings(tmp_path, indium_csv):
    path = str(tmp_path / "archive.db")
    a = zeb.Archive(path)
    run_id = a.import_csv(indium_csv, who="ana")
    # Written as the workstation writes them: a version beside the rows, with who and when.
    with sqlite3.connect(path) as db:
        for version, who in ((1, "ana"), (2, "ben")):
            db.execute("INSERT INTO evaluations (run_id, version, who, at, settings, results) "
                       "VALUES (?, ?, ?, '2026-05-01T10:00:00Z', ?, ?)",
                       (run_id, version, who, '{"from": 150, "to": 165}', '{"onset": 156.9}'))
    e = a.evaluations(run_id)
    assert [(x["version"], x["who"]) for x in e] == [(1, "ana"), (2, "ben")]
    assert e[1]["settings"] == {"from": 150, "to": 165}
    assert e[0]["results"]["onset"] == 156.9


def test_bad_archives_and_runs_are_errors(tmp_path):
    junk = tmp_path / "junk.db"
    junk.write_bytes(b"x" * 5000)
    with pytest.raises(zeb.ZebError, match="not a database"):
        zeb.Archive(str(junk))
    a = zeb.Archive(str(tmp_path / "archive.db"))
    with pytest.raises(KeyError):
        a.rows(42)
    bad = tmp_path / "bad.csv"
    bad.write_text("t_s,T1\n1,2\n")
    with pytest.raises(zeb.ZebError, match="no column T2"):
        a.import_csv(str(bad), who="ana")

"""Imports, exports and rescrambles against the golden set and the C functions."""


import pytest

import kal
from kal import _lib
from conftest import EXAMPLES, GOLDEN, IMPORTS, PARTS, cards_text


@pytest.mark.parametrize("name, source, layout, part", IMPORTS)
def test_golden_set(tmp_path, name, source, layout, part):
    imported = tmp_path / "imported.enc"
    kal.import_deck(EXAMPLES / source, imported, layout=layout, part=part, install_dir=EXAMPLES)
    with kal.Deck.read(imported) as deck:
        assert cards_text(deck) == (GOLDEN / f"{name}.cards").read_bytes()
    for export_part, flag in PARTS.items():
        for export_layout in kal.EXPORT_LAYOUTS:
            target = tmp_path / f"out.{flag}.{export_layout}"
            kal.export(imported, target, layout=export_layout, part=export_part)
            assert target.read_bytes() == (GOLDEN / f"{name}.{flag}.{export_layout}").read_bytes(), \
                (export_part, export_layout)
    for selection in ("zun", "vek"):
        target = tmp_path / f"re.{selection}.enc"
        kal.rescramble(imported, target, layout=selection)
        with kal.Deck.read(target) as deck:
            assert cards_text(deck) == (GOLDEN / f"{name}.ee.{selection}.cards").read_bytes()


def _c_call(function, *args):
    result, messages = _lib.call_capturing(function, *[str(a).encode() for a in args])
    return result, [m.decode() for m in messages]


def test_same_bytes_as_the_c_functions(tmp_path, project):
    for layout in kal.EXPORT_LAYOUTS:
        for part, flag in PARTS.items():
            ours, theirs = tmp_path / "ours", tmp_path / "theirs"
            kal.export(project, ours, layout=layout, part=part)
            assert _c_call(_lib.lib.kal_exp, f"-{flag}", f"-{layout}", "-ed", project, theirs) == (0, [])
            assert ours.read_bytes() == theirs.read_bytes()
    # Imports draw fresh key material, so the files differ; their cards do not.
    for _, source, layout, part in IMPORTS:
        flag = {"project": "std", "all": "w"}[part]
        ours, theirs = tmp_path / "ours.enc", tmp_path / "theirs.enc"
        kal.import_deck(EXAMPLES / source, ours, layout=layout, part=part, install_dir="")
        assert _c_call(_lib.lib.kal_imp, f"-{flag}", f"-{layout}", "-de", EXAMPLES / source, theirs) == (0, [])
        with kal.Deck.read(ours) as a, kal.Deck.read(theirs) as b:
            assert [a.full(i) for i in range(len(a))] == [b.full(i) for i in range(len(b))]


def test_area_part_and_reference_cards(tmp_path):
    with_refs, without = tmp_path / "with.enc", tmp_path / "without.enc"
    kal.import_deck(EXAMPLES / "ge2.dav", with_refs, install_dir=EXAMPLES)
    kal.import_deck(EXAMPLES / "ge2.dav", without, install_dir="")
    refs = [line for line in (EXAMPLES / "M_X.IND").read_text("latin-1").splitlines()
            if line[:2].upper() in ("X2", "X3")]
    assert refs and all(r.rstrip() in list(kal.Deck.read(with_refs)) for r in refs)
    assert len(kal.Deck.read(with_refs)) > len(kal.Deck.read(without))
    area = tmp_path / "area.enc"
    kal.import_deck(EXAMPLES / "ge2.dav", area, part="area", install_dir="")
    assert 0 < len(kal.Deck.read(area)) < len(kal.Deck.read(without))


def test_rescramble_in_place_and_path_types(tmp_path, project):
    before, data = list(kal.Deck.read(project)), project.read_bytes()
    # Onto its source only when asked: the selection keeps fewer records.
    link = tmp_path / "link.enc"
    link.symlink_to(project)
    for target in (project, str(project).encode(), link):
        with pytest.raises(kal.RefusedError, match="are the same file; writing the target would destroy"):
            kal.rescramble(project, target)
        assert project.read_bytes() == data
    result = kal.rescramble(str(project).encode(), in_place=True)  # bytes and PathLike both taken
    after = list(kal.Deck.read(project))
    assert after and len(after) < len(before)
    assert (result.in_place, result.records_in, result.records_out) == (True, len(before), len(after))
    assert str(result) == (f"{project} (in place): kept {len(after)} of {len(before)} records: the zun"
                           " selection of the project part, fresh key material")
    with pytest.raises(kal.ArgumentError, match="in_place=True rewrites the source"):
        kal.rescramble(project, tmp_path / "other.enc", in_place=True)
    with pytest.raises(TypeError, match="needs a target"):
        kal.rescramble(project)
    kal.import_deck(str(EXAMPLES / "deck.zun"), str(tmp_path / "z.enc"), layout="ZUN", part="all")
    assert len(kal.Deck.read(tmp_path / "z.enc")) > 0


def test_rescramble_of_a_card_file_and_exports_of_copies_are_refused(tmp_path, project):
    cards = tmp_path / "deck.lor"
    cards.write_bytes((EXAMPLES / "deck.lor").read_bytes())
    with pytest.raises(kal.RefusedError):
        kal.rescramble(cards, tmp_path / "r.enc")
    assert not (tmp_path / "r.enc").exists()
    # A copy holds the cards of the file its original was read from.
    data = project.read_bytes()
    for copy in (kal.Deck.read(project).copy(), kal.Deck.read(project).copy().copy()):
        with pytest.raises(kal.RefusedError, match="same file"):
            copy.export(project)
    assert project.read_bytes() == data

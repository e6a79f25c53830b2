#!/usr/bin/env python3
"""Reads a DFXML report with Python's own XML parser and prints what it holds as one JSON
object, so that the tests check the report as another program would read it."""
import json
import sys
import xml.etree.ElementTree as ET

DFXML = "{http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML}"
OWN = "{urn:reelsift:dfxml}"

root = ET.parse(sys.argv[1]).getroot()
assert root.tag == DFXML + "dfxml", root.tag
creator = root.find(DFXML + "creator")
source = root.find(DFXML + "source")
summary = {
    "program": creator.findtext(DFXML + "program"),
    "version": creator.findtext(DFXML + "version"),
    "image_filename": source.findtext(DFXML + "image_filename"),
    "image_size": source.findtext(DFXML + "image_size"),
    "source_md5": source.findtext(DFXML + "hashdigest[@type='md5']"),
    "files": [],
}
for f in root.findall(DFXML + "fileobject"):
    run = f.find(DFXML + "byte_runs/" + DFXML + "byte_run")
    item = f.find(OWN + "item")
    summary["files"].append({
        "filename": f.findtext(DFXML + "filename"),
        "filesize": f.findtext(DFXML + "filesize"),
        "img_offset": run.get("img_offset"),
        "len": run.get("len"),
        "sha256": f.findtext(DFXML + "hashdigest[@type='sha256']"),
        "md5": f.findtext(DFXML + "hashdigest[@type='md5']"),
        "id": item.get("id"),
        "ext": item.get("ext"),
    })
scan = root.find(OWN + "scan")
summary["state"] = scan.get("state")
summary["scanned_bytes"] = scan.get("scanned_bytes")
summary["items"] = scan.get("items")
summary["text"] = scan.text or ""
print(json.dumps(summary))

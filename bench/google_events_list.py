# Google's Python client (Debian python3-googleapi) listing a calendar's events
# page by page, as the events benchmark compares our client with it.
#   google_events_list.py <stand-in base> <discovery document> <calendar id> <fields>
# Prints the number of items and the CPU milliseconds of the listing itself.
import json
import sys
import time

import httplib2
from googleapiclient.discovery import build_from_document

base, discovery_path, calendar_id, fields = sys.argv[1:5]
with open(discovery_path, encoding="utf-8") as f:
    discovery = json.load(f)
discovery["rootUrl"] = base + "/"
discovery["baseUrl"] = base + "/" + discovery["servicePath"]
service = build_from_document(json.dumps(discovery), http=httplib2.Http())

start = time.process_time()
count = 0
request = service.events().list(calendarId=calendar_id, maxResults=2500, showDeleted=True, fields=fields)
while request is not None:
    page = request.execute()
    count += len(page.get("items", []))
    request = service.events().list_next(request, page)
print(count, round((time.process_time() - start) * 1000.0, 3))

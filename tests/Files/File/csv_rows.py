# Prints the rows python3's csv module reads from each file: "R" then the cells as hex, comma-separated.
import csv, sys
for path in sys.argv[1:]:
    with open(path, newline='', encoding='utf-8') as f:
        for row in csv.reader(f):
            print('R' + ','.join(c.encode('utf-8').hex() for c in row))
    print('END')

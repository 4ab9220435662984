# Compares what the engine made of the JSON test suite with what python3's json reads.
# usage: json_interop.py parse|stringify|encode SUITE_DIR IN OUT
# IN lines: name<TAB>hex of the engine's text; OUT lines: name<TAB>same|differs|error ...
import json, os, sys

mode, suite, inp, outp = sys.argv[1:5]

def cut(s):
    # engine texts are zero-terminated: a \u0000 ends the text
    return s.split('\x00')[0]

def h(s):
    return cut(s).encode('utf-8', 'surrogatepass').hex()

def canonical(v):
    # json_parse's value model: numbers and booleans are reals, null a null pointer
    if v is None: return 'n'
    if v is True: return 'd1'
    if v is False: return 'd0'
    if isinstance(v, (int, float)): return 'd%.17g' % float(v)
    if isinstance(v, str): return 's' + h(v)
    if isinstance(v, list): return '[' + ','.join(canonical(x) for x in v) + ']'
    return '{' + ','.join(k + ':' + m for k, m in sorted((h(k), canonical(x)) for k, x in v.items())) + '}'

def norm(v):
    if v is None: return None
    if isinstance(v, bool): return float(v)
    if isinstance(v, (int, float)): return float(v)
    if isinstance(v, str): return cut(v)
    if isinstance(v, list): return [norm(x) for x in v]
    out = {}
    for k, x in v.items():
        out[cut(k)] = norm(x)
    return out

def source(name):
    raw = open(os.path.join(suite, name), 'rb').read()
    return raw

with open(inp) as f, open(outp, 'w') as out:
    for line in f:
        name, hexed = line.rstrip('\n').split('\t')
        engine = bytes.fromhex(hexed)
        raw = source(name)
        try:
            if mode == 'parse':
                verdict = 'same' if engine.decode() == canonical(json.loads(raw)) else 'differs'
            else:
                mine = norm(json.loads(engine.decode('utf-8', 'surrogatepass')))
                theirs = json.loads(raw)
                if mode == 'encode':
                    text = raw[3:] if raw.startswith(b'\xef\xbb\xbf') else raw
                    if isinstance(theirs, dict):
                        want = norm(theirs)
                    elif isinstance(theirs, list):
                        want = {'default': norm(theirs)}
                    else:
                        want = {'default': cut(text.decode('utf-8', 'surrogatepass'))}
                else:
                    want = norm(theirs)
                verdict = 'same' if mine == want else 'differs'
        except Exception as e:
            verdict = 'error ' + type(e).__name__
        out.write(name + '\t' + verdict + '\n')

import re,sys,collections
# Counts the wineserver requests of the process that made the most files.
tid2pid={}; counts=collections.defaultdict(collections.Counter)
req=re.compile(r'^([0-9a-f]{4}): ([a-z_]+)\((.*)$')
for line in open(sys.argv[1],errors='replace'):
    m=re.match(r'^([0-9a-f]{4}): init_(?:first_)?thread\(\) = 0 \{ pid=([0-9a-f]+), tid=([0-9a-f]+)',line)
    if m: tid2pid[m.group(3)]=m.group(2); continue
    m=req.match(line)
    if m and not m.group(3).startswith(') ='):
        pid=tid2pid.get(m.group(1),'?'); counts[pid][m.group(2)]+=1
best=max(counts,key=lambda p:counts[p]['create_file'])
for k,v in counts[best].most_common(): print(v,k)

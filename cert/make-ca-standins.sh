#!/usr/bin/env bash
# Generates the two stand-in CA certificates embedded in CAListData.cpp.
# The real certificates of the issuing authority are not available to us; these
# copy their names, validity, serial numbers, key size, signature algorithm and
# CA extensions, but carry our own keys, so their fingerprints differ. A
# deployment supplies the real ones through ZIR_TRUSTED_CA_DIR.
# Usage: cert/make-ca-standins.sh OUTDIR   (prints the Base64 DER of both)
set -euo pipefail
out=${1:?output folder}
mkdir -p "$out" && cd "$out"
rm -rf db && mkdir db && : > db/index.txt
cat > ca.cnf <<'CNF'
[ ca ]
default_ca = standin
[ standin ]
dir = db
database = db/index.txt
new_certs_dir = db
serial = db/serial
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
copy_extensions = none
[ any ]
countryName = supplied
organizationName = supplied
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
[ root_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ sub_ext ]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl genrsa -out root.key 2048 2>/dev/null
openssl genrsa -out sub.key 2048 2>/dev/null
openssl req -new -config ca.cnf -key root.key -subj "/C=CN/O=UniTrust/CN=UCA Root G2" -out root.csr
openssl req -new -config ca.cnf -key sub.key -subj "/C=CN/O=UniTrust/CN=SHECA G2" -out sub.csr
echo 4452A0B2E90539467A53B04F236AA3C3 > db/serial
openssl ca -batch -config ca.cnf -selfsign -keyfile root.key -in root.csr -out root.pem \
  -extensions root_ext -startdate 20160901000000Z -enddate 20361231000000Z -notext 2>/dev/null
echo 4F0EB543EA0BC0207EDC8E6D8A018C9A > db/serial
openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in sub.csr -out sub.pem \
  -extensions sub_ext -startdate 20160907000000Z -enddate 20291231000000Z -notext 2>/dev/null
for c in sub root; do
  openssl x509 -in $c.pem -outform DER | openssl base64 -A
  echo
done

// Writes the signal messages of the conferencing service as a protobuf descriptor set, taken from
// the service's own protocol package (@livekit/protocol, pinned by package-lock.json here): the
// package's generated message types carry every field's number, name, kind, type, label and oneof,
// and the descriptors are rebuilt from them, so that protoc generates the C++ messages from the
// same schema the service and its SDKs are generated from.
//
//   node descriptor_set.mjs --out <file.desc> --proto-name <name.proto>
//
// Only the messages reachable from SignalRequest and SignalResponse are written (with their
// enums and the messages they nest in), as one file of package "livekit" for the lite runtime.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function argument(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || at + 1 >= process.argv.length) throw new Error(`${name} is required`);
  return process.argv[at + 1];
}

function ensureInstalled() {
  const lock = join(here, 'package-lock.json');
  const installed = join(here, 'node_modules', '.package-lock.json');
  if (existsSync(installed) && statSync(installed).mtimeMs >= statSync(lock).mtimeMs) return;
  execFileSync('npm', ['ci', '--prefer-offline', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: here, stdio: 'inherit' });
}

ensureInstalled();
const require = createRequire(join(here, 'package.json'));
const protocol = require('@livekit/protocol');
const pb = require('@bufbuild/protobuf');

const out = argument('--out');
const protoName = argument('--proto-name');
const PACKAGE = 'livekit';

// Every message and enum type reachable from the signal envelope, by full name.
const messages = new Map();
const enums = new Map();
for (const value of Object.values(protocol)) {
  if (value && typeof value === 'function' && typeof value.typeName === 'string' && value.fields) messages.set(value.typeName, value);
}

const wanted = new Map();
const wantedEnums = new Map();
function visitEnum(type) {
  if (!wantedEnums.has(type.typeName)) {
    wantedEnums.set(type.typeName, type);
    visitParent(type.typeName);
  }
}
function visitMessage(type) {
  if (wanted.has(type.typeName)) return;
  if (!type.typeName.startsWith(`${PACKAGE}.`)) throw new Error(`${type.typeName} is outside package ${PACKAGE}`);
  wanted.set(type.typeName, type);
  visitParent(type.typeName);
  for (const field of type.fields.list()) {
    const target = field.kind === 'map' ? field.V : field;
    if (target.kind === 'message') visitMessage(target.T);
    if (target.kind === 'enum') visitEnum(target.T);
  }
}
// A nested type needs the message it is nested in.
function visitParent(typeName) {
  const parent = typeName.slice(0, typeName.lastIndexOf('.'));
  if (parent !== PACKAGE) {
    const type = messages.get(parent);
    if (!type) throw new Error(`${typeName} is nested in ${parent}, which the package does not export`);
    visitMessage(type);
  }
}
visitMessage(protocol.SignalRequest);
visitMessage(protocol.SignalResponse);

const { FieldDescriptorProto_Type: T, FieldDescriptorProto_Label: L } = pb;

function camel(name) {
  return name.replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase()).replace(/^./, (c) => c.toUpperCase());
}

function fieldDescriptor(field, typeNameOf, oneofIndexOf) {
  const d = new pb.FieldDescriptorProto({ name: field.name, number: field.no, jsonName: field.jsonName });
  if (field.kind === 'map') {
    d.label = L.REPEATED;
    d.type = T.MESSAGE;
    d.typeName = typeNameOf.mapEntry(field);
    return d;
  }
  d.label = field.repeated ? L.REPEATED : L.OPTIONAL;
  if (field.kind === 'scalar') d.type = field.T;
  else if (field.kind === 'enum') {
    d.type = T.ENUM;
    d.typeName = `.${field.T.typeName}`;
  } else {
    d.type = T.MESSAGE;
    d.typeName = `.${field.T.typeName}`;
  }
  const oneof = oneofIndexOf(field);
  if (oneof !== undefined) d.oneofIndex = oneof;
  if (field.opt) d.proto3Optional = true;
  return d;
}

function mapValue(value, entry) {
  const d = new pb.FieldDescriptorProto({ name: 'value', number: 2, jsonName: 'value', label: L.OPTIONAL });
  if (value.kind === 'scalar') d.type = value.T;
  else {
    d.type = value.kind === 'enum' ? T.ENUM : T.MESSAGE;
    d.typeName = `.${value.T.typeName}`;
  }
  entry.field.push(d);
}

function messageDescriptor(type) {
  const name = type.typeName.slice(type.typeName.lastIndexOf('.') + 1);
  const d = new pb.DescriptorProto({ name });
  const oneofs = [];
  const synthetic = [];
  const fields = type.fields.list();
  for (const field of fields) {
    if (field.oneof && !oneofs.includes(field.oneof.name)) oneofs.push(field.oneof.name);
  }
  // Synthetic oneofs of proto3 optional fields follow the real ones, in field order.
  for (const field of fields) if (field.opt) synthetic.push(field.name);
  for (const oneof of oneofs) d.oneofDecl.push(new pb.OneofDescriptorProto({ name: oneof }));
  for (const field of synthetic) d.oneofDecl.push(new pb.OneofDescriptorProto({ name: `_${field}` }));
  const typeNameOf = {
    mapEntry(field) {
      const entryName = `${camel(field.name)}Entry`;
      const entry = new pb.DescriptorProto({ name: entryName, options: new pb.MessageOptions({ mapEntry: true }) });
      entry.field.push(new pb.FieldDescriptorProto({ name: 'key', number: 1, jsonName: 'key', label: L.OPTIONAL, type: field.K }));
      mapValue(field.V, entry);
      d.nestedType.push(entry);
      return `.${type.typeName}.${entryName}`;
    },
  };
  const oneofIndexOf = (field) => {
    if (field.oneof) return oneofs.indexOf(field.oneof.name);
    if (field.opt) return oneofs.length + synthetic.indexOf(field.name);
    return undefined;
  };
  for (const field of fields) d.field.push(fieldDescriptor(field, typeNameOf, oneofIndexOf));
  return d;
}

function enumDescriptor(type) {
  const name = type.typeName.slice(type.typeName.lastIndexOf('.') + 1);
  const d = new pb.EnumDescriptorProto({ name });
  for (const value of type.values) d.value.push(new pb.EnumValueDescriptorProto({ name: value.name, number: value.no }));
  return d;
}

// Nest each type under its parent message, keeping the package's order by name.
const descriptors = new Map();
for (const [typeName, type] of [...wanted].sort(([a], [b]) => a.localeCompare(b))) descriptors.set(typeName, messageDescriptor(type));
const file = new pb.FileDescriptorProto({
  name: protoName,
  package: PACKAGE,
  syntax: 'proto3',
  options: new pb.FileOptions({ optimizeFor: pb.FileOptions_OptimizeMode.LITE_RUNTIME }),
});
for (const [typeName, descriptor] of descriptors) {
  const parent = typeName.slice(0, typeName.lastIndexOf('.'));
  if (parent === PACKAGE) file.messageType.push(descriptor);
  else descriptors.get(parent).nestedType.push(descriptor);
}
for (const [typeName, type] of [...wantedEnums].sort(([a], [b]) => a.localeCompare(b))) {
  const parent = typeName.slice(0, typeName.lastIndexOf('.'));
  if (parent === PACKAGE) file.enumType.push(enumDescriptor(type));
  else descriptors.get(parent).enumType.push(enumDescriptor(type));
}

mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, new pb.FileDescriptorSet({ file: [file] }).toBinary());

# Starts Synapse with host names of the devstack's workspaces resolved to their loopback
# federation addresses (from federation-hosts.json beside the instance folders), so the local
# homeservers federate with each other and with nothing else.
import json
import os
import runpy
import socket
import sys

HOSTS_FILE = os.environ["QEVO_FEDERATION_HOSTS"]
SUFFIX = "." + os.environ.get("QEVO_BRAND_DOMAIN", "qevo.localhost")
_real = socket.getaddrinfo


def _hosts():
    try:
        with open(HOSTS_FILE, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def _getaddrinfo(host, port, *args, **kwargs):
    name = host.decode() if isinstance(host, bytes) else host
    if isinstance(name, str) and name.lower().endswith(SUFFIX):
        addr = _hosts().get(name.lower())
        if not addr:
            raise socket.gaierror(socket.EAI_NONAME, "not a devstack workspace")
        return _real(addr, port, *args, **kwargs)
    if isinstance(name, str) and name != "localhost" and not _literal(name):
        # Federation stays inside the devstack.
        raise socket.gaierror(socket.EAI_NONAME, "outside the devstack")
    return _real(host, port, *args, **kwargs)


def _literal(name):
    for family in (socket.AF_INET, socket.AF_INET6):
        try:
            socket.inet_pton(family, name)
            return True
        except OSError:
            pass
    return False


socket.getaddrinfo = _getaddrinfo

# No DNS inside the devstack: workspaces have no SRV records, so the lookup answers at once.
from synapse.http.federation import srv_resolver  # noqa: E402

_resolve_service = srv_resolver.SrvResolver.resolve_service


async def _no_srv(self, service_name):
    name = service_name.decode() if isinstance(service_name, bytes) else service_name
    if name.lower().endswith(SUFFIX):
        return []
    return await _resolve_service(self, service_name)


srv_resolver.SrvResolver.resolve_service = _no_srv
sys.argv[0] = "synapse.app.homeserver"
runpy.run_module("synapse.app.homeserver", run_name="__main__", alter_sys=True)

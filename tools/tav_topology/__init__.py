"""tav-topology's parts: the fleet read from Prometheus or tavctl's outputs, its layouts
(Graphviz for small meshes and segments, tiers for fabrics), and the plan check."""
